// Replaces, for one loaded module only, the functions it imports from another DLL by name:
// the module's import address table entries are pointed at the replacements. This is how a
// test on Windows sees what one DLL calls (ELF interposition does it for the whole process
// on Linux, where the test program can replace operator new for everyone; on Windows each
// DLL carries its own statically linked C++ runtime and calls the C runtime's malloc
// through its own import table).
#pragma once

#include <windows.h>

#include <cstring>
#include <vector>

namespace testwin {

class ImportHook {
public:
    // Hooks `function` as `module` imports it from `dll`; found() is false when the module
    // does not import it by that name.
    ImportHook(const char* module, const char* dll, const char* function, void* replacement) {
        auto* base = reinterpret_cast<unsigned char*>(GetModuleHandleA(module));
        if (!base) return;
        auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
        auto* nt = reinterpret_cast<IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
        const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        if (!dir.VirtualAddress) return;
        for (auto* desc = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
             desc->Name; ++desc) {
            if (lstrcmpiA(reinterpret_cast<const char*>(base + desc->Name), dll) != 0) continue;
            auto* names = reinterpret_cast<IMAGE_THUNK_DATA64*>(base + desc->OriginalFirstThunk);
            auto* slots = reinterpret_cast<IMAGE_THUNK_DATA64*>(base + desc->FirstThunk);
            for (; names->u1.AddressOfData; ++names, ++slots) {
                if (IMAGE_SNAP_BY_ORDINAL64(names->u1.Ordinal)) continue;
                auto* by_name = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
                if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), function) != 0) continue;
                slot_ = &slots->u1.Function;
                original_ = *slot_;
                write(reinterpret_cast<ULONGLONG>(replacement));
                return;
            }
        }
    }
    ~ImportHook() {
        if (slot_) write(original_);
    }
    ImportHook(const ImportHook&) = delete;
    ImportHook& operator=(const ImportHook&) = delete;

    bool found() const { return slot_ != nullptr; }
    // The function the module called before the hook.
    void* original() const { return reinterpret_cast<void*>(original_); }

private:
    void write(ULONGLONG value) {
        DWORD old = 0;
        VirtualProtect(slot_, sizeof *slot_, PAGE_READWRITE, &old);
        *slot_ = value;
        VirtualProtect(slot_, sizeof *slot_, old, &old);
    }
    ULONGLONG* slot_ = nullptr;
    ULONGLONG original_ = 0;
};

}  // namespace testwin
