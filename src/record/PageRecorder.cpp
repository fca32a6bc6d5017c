// Recording: what an engine's page side offers the recorder.
#include "record/PageRecorder.h"
