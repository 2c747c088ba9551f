// Accumulation state: release of the buffers, the validity rule and the strobe gates.
#include "render/AccumulationBuffers.h"

#include "definition/XMLEffectDefinition.h"
#include "log/Logger.h"

namespace tovx {

namespace {
Logger& logger() { return Logger::getInstance(); }
}  // namespace

void AccumulationBuffers::ensureAccumulationBuffers(int width, int height) {
    // Only full-resolution renders own accumulated history.
    (void)width;
    (void)height;
}

void AccumulationBuffers::releaseAccumulationBuffers() {
    for (TovxTexture t : textures_) gpu::destroyTextureObject(t);
    textures_.clear();
    if (!buffers_.empty()) {
        for (void* b : buffers_) gpu::deviceFree(b);
        logger().logMessage(LOG_DEBUG, "Released %zu accumulation buffer(s)", buffers_.size());
    }
    buffers_.clear();
    names_.clear();
    gpu::getLastError();
}

void AccumulationBuffers::invalidate() {
    valid_ = false;
    lastTime_ = -1.0;
}

bool AccumulationBuffers::computeAccumulationState(const XMLEffectDefinition& definition, double time,
                                                   const OfxPointD& scale, double tolerance, const void* owner) {
    const double last = lastTime_.load();
    const bool flag = valid_.load();
    const bool valid = flag && (last < 0.0 || time >= last - tolerance) && time > 0.0;
    strobeGates_.assign(definition.getAccumulationBuffers().size(), true);
    strobeState_ = true;
    if (definition.getAccumulationBuffers().empty()) return valid;
    if (flag && !valid) {
        logger().logMessage(LOG_INFO, "ACCUM RESET [%p]: time=%.3f < last=%.3f (delta=%.3f), scale=%.2f,%.2f", owner,
                            time, last, time - last, scale.x, scale.y);
    } else {
        logger().logMessage(LOG_DEBUG, "ACCUM [%p]: valid=%d, bufValid=%d, last=%.1f, time=%.1f, scale=%.2f,%.2f",
                            owner, valid ? 1 : 0, flag ? 1 : 0, last, time, scale.x, scale.y);
    }
    return valid;
}

void AccumulationBuffers::deferredAccumulationCopy(const std::string&, int, bool, double) {}

void AccumulationBuffers::endOfFrameAccumulationCopy(double) {}

void AccumulationBuffers::addTextures(std::map<std::string, TovxTexture>& textures) const {
    for (std::size_t i = 0; i < textures_.size() && i < names_.size(); ++i) {
        textures["accum_" + names_[i]] = textures_[i];
        logger().logMessage(LOG_DEBUG, "Added accumulation buffer '%s' to texture map", names_[i].c_str());
    }
}

}  // namespace tovx
