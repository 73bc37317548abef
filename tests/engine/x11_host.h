// What a host does with X in the window tests: its own connection, its own top-level windows,
// and reading back what the engine's child window shows.
#ifndef ENGINE_TESTS_X11_HOST_H
#define ENGINE_TESTS_X11_HOST_H

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace engine_test {

class X11Host {
public:
    X11Host() {
        c_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c_)) return;
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    }
    ~X11Host() { xcb_disconnect(c_); }
    X11Host(const X11Host&) = delete;
    X11Host& operator=(const X11Host&) = delete;

    bool ok() const { return screen_ != nullptr && !xcb_connection_has_error(c_); }
    xcb_connection_t* xcb() const { return c_; }

    // A mapped top-level window with a grey background, at (x, y).
    uint32_t window(int x, int y, int width, int height) {
        const uint32_t id = xcb_generate_id(c_);
        const uint32_t values[2] = {0x808080, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, id, screen_->root, static_cast<int16_t>(x),
                          static_cast<int16_t>(y), static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                          values);
        xcb_map_window(c_, id);
        sync();
        return id;
    }
    // A mapped top-level window of depth 32 (a compositor's ARGB visual); 0 when the server
    // has none.
    uint32_t argb_window(int x, int y, int width, int height) {
        xcb_visualid_t visual = 0;
        for (auto d = xcb_screen_allowed_depths_iterator(screen_); d.rem && !visual; xcb_depth_next(&d)) {
            if (d.data->depth != 32) continue;
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
                if (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) {
                    visual = v.data->visual_id;
                    break;
                }
        }
        if (!visual) return 0;
        const uint32_t colormap = xcb_generate_id(c_);
        xcb_create_colormap(c_, XCB_COLORMAP_ALLOC_NONE, colormap, screen_->root, visual);
        const uint32_t id = xcb_generate_id(c_);
        const uint32_t values[3] = {0xFF808080, 0, colormap};
        xcb_create_window(c_, 32, id, screen_->root, static_cast<int16_t>(x), static_cast<int16_t>(y),
                          static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          visual, XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_COLORMAP, values);
        xcb_map_window(c_, id);
        sync();
        return id;
    }
    // A resource that is not a window.
    uint32_t pixmap() {
        const uint32_t id = xcb_generate_id(c_);
        xcb_create_pixmap(c_, screen_->root_depth, id, screen_->root, 8, 8);
        sync();
        return id;
    }
    void resize(uint32_t window, int width, int height) {
        const uint32_t wh[2] = {static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
        xcb_configure_window(c_, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, wh);
        sync();
    }
    void destroy(uint32_t window) {
        xcb_destroy_window(c_, window);
        sync();
    }
    // Round trip: the server has done everything asked before.
    void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

    // The window's children (the engine's child windows).
    std::vector<uint32_t> children(uint32_t window) {
        std::vector<uint32_t> out;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, window), nullptr);
        if (!tree) return out;
        const xcb_window_t* kids = xcb_query_tree_children(tree);
        out.assign(kids, kids + xcb_query_tree_children_length(tree));
        std::free(tree);
        return out;
    }
    struct Geometry {
        int width = 0, height = 0;
    };
    Geometry geometry(uint32_t window) {
        Geometry g;
        xcb_get_geometry_reply_t* r = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window), nullptr);
        if (r) g = {r->width, r->height};
        std::free(r);
        return g;
    }
    // The window's pixels as B, G, R, X bytes, width * 4 a row.
    std::vector<uint8_t> read(uint32_t window, int width, int height) {
        std::vector<uint8_t> out;
        xcb_get_image_reply_t* img = xcb_get_image_reply(
            c_,
            xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, static_cast<uint16_t>(width),
                          static_cast<uint16_t>(height), ~0u),
            nullptr);
        if (!img) return out;
        const uint8_t* data = xcb_get_image_data(img);
        out.assign(data, data + xcb_get_image_data_length(img));
        std::free(img);
        return out;
    }
    // Waits for window's child of the given size (the engine follows resizes on its own thread).
    bool wait_child_size(uint32_t child, int width, int height, int ms = 5000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            const Geometry g = geometry(child);
            if (g.width == width && g.height == height) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

private:
    xcb_connection_t* c_ = nullptr;
    const xcb_screen_t* screen_ = nullptr;
};

}  // namespace engine_test

#endif
