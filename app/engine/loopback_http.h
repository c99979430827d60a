#pragma once

#include "utils/http_client.h"

#include <QCoroTask>
#include <QUrl>

#include <chrono>

/// One GET to a service of our own core on this machine, on a connection of its own.
/// QNetworkAccessManager runs at most six requests per host at once, which would queue
/// hundreds of latency tests behind each other; the delay service answers each test only
/// when the node has, so they must all be in flight together.
namespace LoopbackHttp {

/// Never throws for network failures: see HttpResponse. Gives up after `timeout` overall.
/// A non-empty `bearer` is sent as "Authorization: Bearer".
QCoro::Task<HttpResponse> get(QUrl url, std::chrono::milliseconds timeout, QString bearer = {});

/// The reply in `data` once it is whole (by its Content-Length, or `closed` for a reply
/// without one); nothing while more is to come.
std::optional<HttpResponse> parseReply(const QByteArray &data, bool closed);

} // namespace LoopbackHttp
