#include <libsecret/secret.h>
#include "infra/verifier/key_check.h"
#include "infra/mcp/client.h"
