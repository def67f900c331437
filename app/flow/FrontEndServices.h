#pragma once

// What a front end takes from this computer and the sources beside the flow itself: bounded
// reads and owner-only files, signals as bytes on a pipe, a key profile's advice, and the
// saved sessions interrupted pairings left behind. Front ends reach them here, never in their
// own folders.
#include "app/host/Files.h"
#include "app/host/SignalPipe.h"
#include "app/sources/APIKeySource.h"
#include "app/sources/SessionRecovery.h"
