#include "zarvomodule.h"

// The vault registry and the natives arrive here with the script interface.
void OnZarvoAttach() {}

void OnPluginsUnloaded() {}
