// playhost's X11 windows, with xcb: its own top-level windows, the wall's grid of child
// windows, keys as commands. The engine has its own connection; it finds these windows by
// their ids once the server has made them (sync).
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "playhost.h"

namespace playhost {

// Keeps one xcb connection and what is known about its windows: the ids made here, the grid of
// cells under each split parent, and a copy of the keyboard mapping. Creating windows only queues
// requests; sync waits until the server has carried them out, which must happen before another
// connection uses the ids. After that poll_events is to be called regularly: it turns key presses
// and close requests into commands, and fits a grid again when its parent changes size.
struct Display::Impl {
    xcb_connection_t* c = nullptr;
    xcb_screen_t* screen = nullptr;
    xcb_atom_t protocols = XCB_NONE;
    xcb_atom_t delete_window = XCB_NONE;
    // The core keyboard mapping: keysyms_per_code entries for each code from min_code.
    xcb_keycode_t min_code = 0;
    // Stays 0 until a mapping has been read, and keysym then answers 0 for each key.
    int per_code = 0;
    std::vector<xcb_keysym_t> keysyms;
    std::set<uint32_t> own;                            // every window playhost made
    std::map<uint32_t, std::vector<uint32_t>> grids;   // parent -> its cells

    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : XCB_NONE;
        std::free(r);
        return a;
    }

    void load_keyboard() {
        const xcb_setup_t* setup = xcb_get_setup(c);
        min_code = setup->min_keycode;
        const int count = setup->max_keycode - setup->min_keycode + 1;
        xcb_get_keyboard_mapping_reply_t* r = xcb_get_keyboard_mapping_reply(
            c, xcb_get_keyboard_mapping(c, min_code, static_cast<uint8_t>(count)), nullptr);
        // Without a reply the mapping read earlier stays in use.
        if (!r) return;
        per_code = r->keysyms_per_keycode;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r);
        keysyms.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(r));
        std::free(r);
    }

    uint32_t keysym(xcb_keycode_t code, uint16_t state) const {
        // With min_code 8 and 7 keysyms per code, code 38 starts at (38 - 8) * 7 = 210, and Shift
        // reads entry 211. A code below min_code wraps to a huge base, but the next line turns it
        // away before the table is read.
        const size_t base = static_cast<size_t>(code - min_code) * static_cast<size_t>(per_code);
        if (code < min_code || per_code == 0 || base >= keysyms.size()) return 0;
        // A key with nothing in its Shift column keeps its plain keysym.
        const bool shifted = (state & XCB_MOD_MASK_SHIFT) && per_code > 1 && keysyms[base + 1] != 0;
        return keysyms[base + (shifted ? 1 : 0)];
    }

    // Cell i of n in a parent of w x h: columns = ceil(sqrt(n)), rows as needed.
    static void cell_rect(int i, int n, int w, int h, int* x, int* y, int* cw, int* ch) {
        // Five cells give 3 columns and (5 + 2) / 3 = 2 rows. In 800 x 600, cell 4 is column 1,
        // row 1: x = 266, width = 533 - 266 = 267, y = 300, height = 300. Each right edge comes
        // from the same product as the next cell's left edge, so rounding leaves no gaps. n must
        // be at least 1; sizes are kept at 1 or more because X refuses a window of size zero.
        const int cols = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
        const int rows = (n + cols - 1) / cols;
        const int col = i % cols, row = i / cols;
        *x = col * w / cols;
        *y = row * h / rows;
        *cw = std::max(1, (col + 1) * w / cols - *x);
        *ch = std::max(1, (row + 1) * h / rows - *y);
    }

    void layout(uint32_t parent, int w, int h) {
        const std::vector<uint32_t>& cells = grids[parent];
        const int n = static_cast<int>(cells.size());
        for (int i = 0; i < n; ++i) {
            int x, y, cw, ch;
            cell_rect(i, n, w, h, &x, &y, &cw, &ch);
            const uint32_t v[] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(cw),
                                  static_cast<uint32_t>(ch)};
            // Only queued here; the flush at the end of poll_events sends it.
            xcb_configure_window(c, cells[static_cast<size_t>(i)],
                                 XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                     XCB_CONFIG_WINDOW_HEIGHT,
                                 v);
        }
    }
};

std::unique_ptr<Display> Display::connect() {
    const char* name = std::getenv("DISPLAY");
    // With DISPLAY unset or empty the caller gets null and can decide what to do; a display that
    // is named but cannot be reached ends the program.
    if (!name || !*name) return nullptr;
    xcb_connection_t* c = xcb_connect(name, nullptr);
    // xcb_connect reports failure through the connection object, not with null, and even a failed
    // one has to be released.
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        fail(kExitDisplay, "cannot reach the X display '%s'", name);
    }
    return std::unique_ptr<Display>(new Display(c));
}

Display::Display(void* connection) : impl_(new Impl) {
    // The connection must be set first, since atom and load_keyboard both make round trips on it.
    impl_->c = static_cast<xcb_connection_t*>(connection);
    impl_->screen = xcb_setup_roots_iterator(xcb_get_setup(impl_->c)).data;
    impl_->protocols = impl_->atom("WM_PROTOCOLS");
    impl_->delete_window = impl_->atom("WM_DELETE_WINDOW");
    impl_->load_keyboard();
}

// The server destroys the windows of a connection when it closes, so they are not destroyed one by
// one.
Display::~Display() { xcb_disconnect(impl_->c); }

// For waiting on input. Reading a reply can also move events into xcb's own queue, so events may
// be pending while the descriptor is quiet.
int Display::fd() const { return xcb_get_file_descriptor(impl_->c); }

uint32_t Display::open_window(int width, int height, const std::string& title) {
    xcb_connection_t* c = impl_->c;
    const xcb_window_t w = xcb_generate_id(c);
    const uint32_t values[] = {impl_->screen->black_pixel,
                               XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, impl_->screen->root, 0, 0, static_cast<uint16_t>(width),
                      static_cast<uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, impl_->screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(title.size()), title.data());
    // WM_CLASS holds two strings, instance and class, each ended by a zero byte; sizeof counts the
    // last one too, 18 bytes in all.
    static const char wm_class[] = "playhost\0playhost";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof wm_class,
                        wm_class);
    // Announcing WM_DELETE_WINDOW makes the window manager send a message on close, which
    // poll_events turns into a quit command, where it might otherwise cut the connection.
    if (impl_->protocols != XCB_NONE && impl_->delete_window != XCB_NONE)
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, impl_->protocols, XCB_ATOM_ATOM, 32, 1,
                            &impl_->delete_window);
    xcb_map_window(c, w);
    impl_->own.insert(w);
    return w;
}

std::vector<uint32_t> Display::split(uint32_t parent, int cells) {
    xcb_connection_t* c = impl_->c;
    int w = 1, h = 1;
    // This round trip also proves that the parent exists, which matters for an id that came from
    // outside.
    if (!size(parent, &w, &h)) fail(kExitDisplay, "0x%x is not a window of this display", parent);
    std::vector<uint32_t>& grid = impl_->grids[parent];
    for (int i = 0; i < cells; ++i) {
        int x, y, cw, ch;
        Impl::cell_rect(i, cells, w, h, &x, &y, &cw, &ch);
        const xcb_window_t cell = xcb_generate_id(c);
        // The cells take no input: keys go to the top-level window underneath.
        const uint32_t values[] = {impl_->screen->black_pixel};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, cell, parent, static_cast<int16_t>(x), static_cast<int16_t>(y),
                          static_cast<uint16_t>(cw), static_cast<uint16_t>(ch), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, values);
        xcb_map_window(c, cell);
        impl_->own.insert(cell);
        grid.push_back(cell);
    }
    // A parent that is not playhost's own (--wid) tells of its size changes once asked.
    if (!impl_->own.count(parent)) {
        const uint32_t mask[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        // Event masks are held per client, so this does not disturb what the window's owner has
        // selected.
        xcb_change_window_attributes(c, parent, XCB_CW_EVENT_MASK, mask);
    }
    return grid;
}

bool Display::size(uint32_t window, int* width, int* height) {
    xcb_connection_t* c = impl_->c;
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    // On failure width and height are left as they were.
    if (!g) return false;
    *width = g->width;
    *height = g->height;
    std::free(g);
    return true;
}

void Display::sync() {
    xcb_connection_t* c = impl_->c;
    // The server handles a connection's requests in order, so once this reply arrives, all those
    // sent before it are done. The reply's content does not matter.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    if (xcb_connection_has_error(c)) fail(kExitDisplay, "the X connection broke");
}

// Takes what has arrived without waiting and appends to commands, leaving earlier entries in
// place.
void Display::poll_events(std::vector<Command>* commands) {
    xcb_connection_t* c = impl_->c;
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
        // The top bit marks events sent by another client. A window manager's close message
        // arrives as 0xa1, and the mask brings it back to 0x21, XCB_CLIENT_MESSAGE.
        switch (e->response_type & 0x7f) {
        case XCB_KEY_PRESS: {
            const auto* k = reinterpret_cast<xcb_key_press_event_t*>(e);
            const Command cmd = key_command(impl_->keysym(k->detail, k->state));
            if (cmd.kind != CommandKind::kNone) commands->push_back(cmd);
            break;
        }
        case XCB_CONFIGURE_NOTIFY: {
            const auto* n = reinterpret_cast<xcb_configure_notify_event_t*>(e);
            if (impl_->grids.count(n->window)) impl_->layout(n->window, n->width, n->height);
            break;
        }
        case XCB_CLIENT_MESSAGE: {
            const auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
            if (m->type == impl_->protocols && m->data.data32[0] == impl_->delete_window) {
                Command q;
                q.kind = CommandKind::kQuit;
                q.text = "quit";
                commands->push_back(q);
            }
            break;
        }
        case XCB_MAPPING_NOTIFY:
            // The user changed the keyboard layout; with the old table, keys would go on giving
            // their former commands.
            impl_->load_keyboard();
            break;
        default:
            break;
        }
        // xcb hands over each event to be freed, so k, n and m must not be kept past this point.
        std::free(e);
    }
    xcb_flush(c);
}

// A broken connection yields no events, which poll_events cannot tell from a quiet one; this can.
bool Display::broken() const { return xcb_connection_has_error(impl_->c) != 0; }

// Counts direct children made by others: a window with four cells from split and one child from
// another connection gives 1. A window that cannot be queried gives 0.
int Display::foreign_children(uint32_t window) {
    xcb_connection_t* c = impl_->c;
    xcb_query_tree_reply_t* r = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
    if (!r) return 0;
    int n = 0;
    const xcb_window_t* kids = xcb_query_tree_children(r);
    for (int i = 0; i < xcb_query_tree_children_length(r); ++i)
        if (!impl_->own.count(kids[i])) ++n;
    std::free(r);
    return n;
}

}  // namespace playhost
