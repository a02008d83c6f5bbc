/*
 * Defines member-wise equality for the catalog and host directory values; comparing two catalogs
 * goes through the equality of their machines and entries.
 */
#include "connector/model/thread_catalog_facts_wire.h"

namespace varn::connector {

bool operator==(const ThreadCatalogFactsWire::Machine& a, const ThreadCatalogFactsWire::Machine& b) = default;
bool operator==(const ThreadCatalogFactsWire::DirectoryEntry& a,
                const ThreadCatalogFactsWire::DirectoryEntry& b) = default;
bool operator==(const ThreadCatalogFactsWire& a, const ThreadCatalogFactsWire& b) = default;

namespace directory_message {

bool operator==(const HostsSnapshot& a, const HostsSnapshot& b) = default;
// Two changes naming the same ids in another order are unequal.
bool operator==(const HostsChanged& a, const HostsChanged& b) = default;

}  // namespace directory_message

}  // namespace varn::connector
