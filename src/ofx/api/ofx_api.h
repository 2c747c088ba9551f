/* Everything of the OFX C ABI that this project declares. */
#ifndef TOVX_OFX_API_H
#define TOVX_OFX_API_H

#include "ofx_core.h"
#include "ofx_property.h"
#include "ofx_param.h"
#include "ofx_image_effect.h"
#include "ofx_memory.h"
#include "ofx_multi_thread.h"
#include "ofx_interact.h"
#include "ofx_key_syms.h"
#include "ofx_message.h"
#include "ofx_pixels.h"
#include "ofx_draw.h"
#include "ofx_gpu_render.h"
#include "ofx_parametric_param.h"
#include "ofx_progress.h"
#include "ofx_time_line.h"
#include "ofx_dialog.h"
#include "ofx_colour.h"
#include "ofx_legacy.h"

#endif
