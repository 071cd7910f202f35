// A DLL that nothing should load by its bare name once the program has cut
// down its DLL search: system_library_wt puts copies of it beside itself and
// in a current folder, where a planted DLL would lie.
#include <windows.h>

extern "C" __declspec(dllexport) int g2wPlanted() { return 4711; }
