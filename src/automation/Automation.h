// The automation runtime in one include: status codes, reference-counted
// objects, dispatch, variants, enumerators, client helpers and the loader.
#pragma once

#include "Client.h"
#include "ComPtr.h"
#include "Dispatch.h"
#include "Guid.h"
#include "Loader.h"
#include "Status.h"
