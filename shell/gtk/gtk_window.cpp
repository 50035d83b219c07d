#include "shell/gtk/gtk_window.hpp"

#include <gtk/gtk.h>

namespace shell {

void GtkWindowHandle::minimize() {
    if (window_) gtk_window_iconify(window_);
}

void GtkWindowHandle::toggle_maximize() {
    if (!window_) return;
    if (gtk_window_is_maximized(window_))
        gtk_window_unmaximize(window_);
    else
        gtk_window_maximize(window_);
}

bool GtkWindowHandle::is_maximized() const { return window_ && gtk_window_is_maximized(window_); }

void GtkWindowHandle::start_dragging() {
    if (!window_ || last_press_.button == 0 || last_press_.button > 5) return;
    // The request arrives after the press; when the button is already up (a quick click),
    // a move started now would follow the pointer until the next press and swallow it.
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window_)));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!surface || !pointer) return;
    GdkModifierType state{};
    gdk_window_get_device_position(surface, pointer, nullptr, nullptr, &state);
    if (!(state & (GDK_BUTTON1_MASK << (last_press_.button - 1)))) return;
    gtk_window_begin_move_drag(window_, static_cast<gint>(last_press_.button), static_cast<gint>(last_press_.x_root),
                               static_cast<gint>(last_press_.y_root), last_press_.time);
}

void GtkWindowHandle::close() {
    if (window_) gtk_window_close(window_);
}

void GtkWindowHandle::record_press(unsigned button, double x_root, double y_root, std::uint32_t time) {
    last_press_ = {button, x_root, y_root, time};
}

}  // namespace shell
