// The C++ OFX layer in one include: core, parameters, image effects, interacts and the processing helper.
//
// A plug-in binary links tovx_ofx_support and defines OFX::Plugin::getPluginIDs, appending one
// OFX::PluginFactoryHelper<Derived> per effect. The layer exports OfxGetNumberOfPlugins/OfxGetPlugin, fetches
// the host's suites and description at load, and turns every exception thrown by plug-in code into a status:
// OFX::Exception::Status subclasses report their own status, std::bad_alloc kOfxStatErrMemory, any other
// std::exception kOfxStatFailed, anything else kOfxStatErrUnknown. Optional suites (draw, interact,
// multi-thread, message, progress, time line, parametric) may be missing; the calls that need them then do
// nothing, fall back or throw OFX::Exception::HostInadequate, as each declaration says.
#pragma once

#include "ofx/support/OfxSupportCore.h"
#include "ofx/support/OfxSupportImageEffect.h"
#include "ofx/support/OfxSupportInteract.h"
#include "ofx/support/OfxSupportParams.h"
#include "ofx/support/OfxSupportProcessing.h"
