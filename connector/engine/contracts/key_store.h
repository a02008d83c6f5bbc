#pragma once
// The connector's key store as the engine sees it: `DeviceKeyStoring`, kept
// with the stores that implement it (connector/keys/, below the engine). The
// engine is handed one at construction; the cloud pairing ledger it keeps is
// read and written as a document there and understood by connector/pairing/.

#include "connector/keys/device_key_storing.h"
