// The process's file creation mask, and the permissions a new file of the program gets.
#pragma once

#include <QFileDevice>
#include <sys/types.h>

// The creation mask, read without changing it: umask() can only be read by setting it, which
// would change it for a moment for every thread.
mode_t creationMask();
// Read and write for those the creation mask lets have them (0666 & ~mask).
mode_t creationMode();
QFileDevice::Permissions creationPermissions();
