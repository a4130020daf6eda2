#include "infra/repository/views.h"
#include "infra/db/schema.h"
