#pragma once

#include <QString>

/// Common base of proxy groups and proxy nodes, so one list can hold both
/// (the global group lists groups and nodes together).
class ClashNode {
public:
    virtual ~ClashNode() = default;
    /// The name as shown: emoji decoded from their marked names.
    virtual QString name() const = 0;
    virtual bool isGroup() const { return false; }
};
