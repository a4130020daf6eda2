#include "infra/files/folder.h"
#include "infra/provider/registry.h"
