#include "tavix-llm/request.h"
