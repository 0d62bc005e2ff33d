#include "archive/archive_handle.h"

// The listing grows with the dump and imaging subsystems; for now an opened file lists nothing.
void BuildEntryList(ArchiveHandle&) {}
