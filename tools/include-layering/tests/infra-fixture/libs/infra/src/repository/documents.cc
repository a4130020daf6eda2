#include "infra/repository/views.h"
#include <libsecret/secret.h>
