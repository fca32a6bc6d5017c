// The engine interface: what an engine's page side offers a recording.
#include "engine/PageRecorder.h"
