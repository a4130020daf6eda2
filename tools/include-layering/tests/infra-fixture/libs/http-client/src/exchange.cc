#include "http-client/exchange.h"
