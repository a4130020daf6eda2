// Everything a caller of a model needs: requests, stream events, the sink and the client.
#pragma once

#include "tavix-llm/client.h"
#include "tavix-llm/request.h"
#include "tavix-llm/stream.h"
