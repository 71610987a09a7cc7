// The per-user settings key. The native store is the user's own already (registry.h), so the user's
// settings live in it under their Windows path, Software\<product>, beside the class registrations.
#pragma once

#include "platform/native/registry/registry.h"

#define HKEY_CURRENT_USER HKEY_CLASSES_ROOT
