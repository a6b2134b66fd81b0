// What a display's windows repaint: the rectangles X is told of (XDamage, raw rectangles) on every
// top-level client window, counted on a thread of its own while it lives. Unlike processor time, the count
// and the area do not change with the machine's load: they show what is painted, not how long it took.
// Xlib stays in screen_damage.cpp: its `Display` would clash with the benchmarks' own.
#pragma once

#include <memory>
#include <string>

namespace velko::bench {

class ScreenDamage {
public:
    explicit ScreenDamage(const std::string& display);
    ~ScreenDamage();
    ScreenDamage(const ScreenDamage&) = delete;
    ScreenDamage& operator=(const ScreenDamage&) = delete;

    double rectangles() const;
    double pixels() const;

private:
    struct Counter;
    std::unique_ptr<Counter> counter_;
};

}  // namespace velko::bench
