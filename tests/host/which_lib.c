/* Which play library the plug-in loaded. With an argument the plug-in is loaded from that
 * path with dlopen; without one this program is linked against it. Prints the path of the
 * libplaysdk the plug-in's first open made the dynamic loader choose, or "none".
 *
 *   which_lib [PLUGIN_PATH]
 */
#define _GNU_SOURCE
#include <playplugin/playplugin.h>

#include <dlfcn.h>
#include <link.h>
#include <stdio.h>

#ifdef WHICH_LIB_LINKED
static PFN_Play_GetPlayHandle get_handle = Play_GetPlayHandle;
static PFN_Play_OpenFile open_file = Play_OpenFile;
static PFN_Play_FreePlayHandle free_handle = Play_FreePlayHandle;
#else
static PFN_Play_GetPlayHandle get_handle;
static PFN_Play_OpenFile open_file;
static PFN_Play_FreePlayHandle free_handle;
#endif

int main(int argc, char** argv) {
    PLAY_HANDLE h;
    void* lib;
    struct link_map* map = NULL;
    if (argc > 1) {
        void* plugin = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
        if (!plugin) {
            fprintf(stderr, "which_lib: %s\n", dlerror());
            return 1;
        }
        *(void**)&get_handle = dlsym(plugin, "Play_GetPlayHandle");
        *(void**)&open_file = dlsym(plugin, "Play_OpenFile");
        *(void**)&free_handle = dlsym(plugin, "Play_FreePlayHandle");
    }
    if (!get_handle || !open_file || !free_handle) return 1;
    h = get_handle();
    /* The first open loads the play library; the file need not exist. */
    open_file(h, "/nonexistent/clip.mp4");
    free_handle(h);
    lib = dlopen("libplaysdk.so", RTLD_NOW | RTLD_NOLOAD);
    if (!lib) lib = dlopen("libplaysdk.so.1", RTLD_NOW | RTLD_NOLOAD);
    if (lib && dlinfo(lib, RTLD_DI_LINKMAP, &map) == 0 && map)
        printf("%s\n", map->l_name);
    else
        printf("none\n");
    return 0;
}
