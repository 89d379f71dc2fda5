// The name table behind each layer's StatusName: one entry per status, and
// the look-up that turns a status into its name ("unknown status" for a
// value outside the table).
#pragma once

#include <cstddef>

template <typename Status>
struct StatusNameEntry {
    Status status;
    const char* name;
};

template <typename Status, size_t Count>
constexpr const char* LookUpStatusName(Status status, const StatusNameEntry<Status> (&table)[Count])
{
    for (const StatusNameEntry<Status>& entry : table)
        if (entry.status == status)
            return entry.name;
    return "unknown status";
}
