// The C++ OFX layer in one include: core, parameters, image effects, interacts and the processing helper.
#pragma once

#include "OfxSupportCore.h"
#include "OfxSupportImageEffect.h"
#include "OfxSupportInteract.h"
#include "OfxSupportParams.h"
#include "OfxSupportProcessing.h"
