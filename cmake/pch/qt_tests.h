// The app's test programs: the app's own set and QtTest.
#pragma once
#include "qt.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtTest>
