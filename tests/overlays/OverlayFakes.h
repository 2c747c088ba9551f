// A scripted parameter host and a recording draw surface for the overlay tests.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "overlays/OverlayInterfaces.h"

namespace overlaytest {

// Each map is keyed by parameter name and stands in for the parameters of one type, so a test
// decides which parameters exist by filling the maps. The setters only update names that are
// already present. events keeps begins, ends and writes in call order, and openBlocks lets each
// write record whether an edit block was open at that moment.
struct FakeParamHost : OFX::OverlayParamHost {
    std::map<std::string, std::pair<double, double>> vec2;
    std::map<std::string, double> doubles;
    std::map<std::string, double> numerics;  // choices and integers
    std::map<std::string, bool> bools;
    std::optional<std::pair<double, double>> imageSize;
    std::vector<std::string> events;  // "begin Drag x", "end", "vec2 name", "double name"
    // beginEdit adds one and endEdit subtracts one, with no bound. A drag whose begin and end
    // match leaves it at 0, and the drag tests check for that.
    int openBlocks = 0;

    // The time argument is ignored. An absent name returns false and leaves x and y as they were.
    bool getVec2(const std::string& name, double, double& x, double& y) override {
        auto it = vec2.find(name);
        if (it == vec2.end()) return false;
        x = it->second.first;
        y = it->second.second;
        return true;
    }
    // A name that is not already in vec2 is refused, so writing to a missing parameter or one of
    // another type fails. The event is tagged " in block" only while openBlocks is above zero.
    bool setVec2(const std::string& name, double x, double y) override {
        if (!vec2.count(name)) return false;
        vec2[name] = {x, y};
        events.push_back("vec2 " + name + (openBlocks > 0 ? " in block" : " outside block"));
        return true;
    }
    bool getDouble(const std::string& name, double, double& v) override {
        auto it = doubles.find(name);
        if (it == doubles.end()) return false;
        v = it->second;
        return true;
    }
    bool setDouble(const std::string& name, double v) override {
        if (!doubles.count(name)) return false;
        doubles[name] = v;
        events.push_back("double " + name + (openBlocks > 0 ? " in block" : " outside block"));
        return true;
    }
    // Looks in numerics, then doubles, then bools, and the first map holding the name wins. A bool
    // reads as 1.0 or 0.0. Names held only in vec2 are never found.
    bool getNumeric(const std::string& name, double, double& v) override {
        if (auto it = numerics.find(name); it != numerics.end()) {
            v = it->second;
            return true;
        }
        if (auto it = doubles.find(name); it != doubles.end()) {
            v = it->second;
            return true;
        }
        if (auto it = bools.find(name); it != bools.end()) {
            v = it->second ? 1.0 : 0.0;
            return true;
        }
        return false;
    }
    // Only bools is consulted, so a name stored in numerics, such as falloff_type, fails here.
    bool getBool(const std::string& name, double, bool& b) override {
        auto it = bools.find(name);
        if (it == bools.end()) return false;
        b = it->second;
        return true;
    }
    // The label is logged after "begin ", so tests can compare the whole event with strings such
    // as "begin Drag pos".
    void beginEdit(const std::string& label) override {
        ++openBlocks;
        events.push_back("begin " + label);
    }
    void endEdit() override {
        --openBlocks;
        events.push_back("end");
    }
    // An unset imageSize returns false, which models a host without a Source clip.
    bool getImageSize(double, double& w, double& h) override {
        if (!imageSize) return false;
        w = imageSize->first;
        h = imageSize->second;
        return true;
    }
};

// One recorded surface call. values holds its numeric arguments flattened in argument order, and
// text is filled only for text calls.
struct DrawCall {
    std::string op;  // color, width, lines, ellipse, rect, text
    std::vector<double> values;
    std::string text;
};

// Appends one DrawCall per surface call in call order, so tests can pick, for example, the second
// ellipse drawn.
struct RecordingSurface : OFX::OverlayDrawSurface {
    std::vector<DrawCall> calls;

    // The float channels are widened to double. A test that expects 0.4f must therefore compare
    // against 0.4f widened, not against 0.4.
    void setColor(float r, float g, float b, float a) override { calls.push_back({"color", {r, g, b, a}, ""}); }
    void setLineWidth(float w) override { calls.push_back({"width", {w}, ""}); }
    // The points are flattened into x, y pairs, so count points give 2 × count values.
    void drawLines(const OFX::OverlayPoint* points, int count) override {
        DrawCall c{"lines", {}, ""};
        for (int i = 0; i < count; ++i) {
            c.values.push_back(points[i].x);
            c.values.push_back(points[i].y);
        }
        calls.push_back(c);
    }
    // Stores the two corners as x0, y0, x1, y1. The half width is then (x1 − x0) / 2.
    void drawEllipse(OFX::OverlayPoint a, OFX::OverlayPoint b) override {
        calls.push_back({"ellipse", {a.x, a.y, b.x, b.y}, ""});
    }
    void fillRect(OFX::OverlayPoint a, OFX::OverlayPoint b) override {
        calls.push_back({"rect", {a.x, a.y, b.x, b.y}, ""});
    }
    void drawText(const std::string& text, OFX::OverlayPoint p) override {
        calls.push_back({"text", {p.x, p.y}, text});
    }

    // Returns copies of the calls whose op matches, in recorded order, or an empty vector when
    // none match.
    std::vector<DrawCall> of(const std::string& op) const {
        std::vector<DrawCall> out;
        for (const DrawCall& c : calls)
            if (c.op == op) out.push_back(c);
        return out;
    }
};

}  // namespace overlaytest
