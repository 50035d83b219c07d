#pragma once
// The window operations of the page's title bar on a real GTK window.

#include <cstdint>
#include <string>

#include "shell/webview.hpp"

typedef struct _GtkWindow GtkWindow;

namespace shell {

class GtkWindowHandle final : public WindowHandle {
public:
    GtkWindowHandle(std::string label, GtkWindow* window) : label_(std::move(label)), window_(window) {}

    std::string label() const override { return label_; }
    void minimize() override;
    void toggle_maximize() override;
    bool is_maximized() const override;
    // Moves the window with the pointer, from the last press of a mouse button in it.
    void start_dragging() override;
    void close() override;

    // The window went away; every operation does nothing from now on.
    void detach() { window_ = nullptr; }
    void record_press(unsigned button, double x_root, double y_root, std::uint32_t time);

private:
    std::string label_;
    GtkWindow* window_;
    struct Press {
        unsigned button = 0;
        double x_root = 0, y_root = 0;
        std::uint32_t time = 0;
    };
    Press last_press_;
};

}  // namespace shell
