#include "VaultMngr.h"

#include "Cofrin.h"
#include "StringBlocks.h"

VaultMngr g_VaultMngr;

IVault* VaultMngr::CreateVault(const char* file) {
    // Constructed only: the caller decides whether to open it.
    Cofrin* vault = new Cofrin(file);
    if (!vault->isValid()) {
        delete vault;
        return nullptr;
    }
    return vault;
}

void VaultMngr::ReleaseUnusedMemory() {
    StringBlocks::ReleaseEmptySlabs();
}

IVaultMngr* GetVaultMngr() {
    return &g_VaultMngr;
}
