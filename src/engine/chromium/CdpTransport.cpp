// The interface under a DevTools protocol connection (its one out-of-line member).
#include "engine/chromium/CdpTransport.h"

CdpTransport::~CdpTransport() = default;
