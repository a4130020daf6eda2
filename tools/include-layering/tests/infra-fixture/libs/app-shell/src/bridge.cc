#include "infra/repository/views.h"
#include "infra/repository/matters.h"
