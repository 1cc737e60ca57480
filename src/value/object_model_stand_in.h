// Forwarding header kept while files still include it: the property model
// lives in value/property.h, weak references in value/weak_ref.h and the root
// Object prototype in value/object_prototype.h. Include those
// directly; this header goes once nothing includes it.
#pragma once

#include "value/object_prototype.h"
#include "value/property.h"
#include "value/weak_ref.h"
