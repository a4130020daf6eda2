#include "http-client/exchange.h"
#include "infra/mcp/client.h"
#include "infra/repository/matters.h"
