#ifndef COFRIN_VAULTMNGR_H
#define COFRIN_VAULTMNGR_H

#include "IVault.h"

// The manager other modules reach through the host function "GetVaultMngr".
// It has no state; the one instance is static and lives as long as the
// module.
class VaultMngr : public IVaultMngr {
public:
    ~VaultMngr() override {}
    IVault* CreateVault(const char* file) override;

    // Gives back the string memory no vault uses any more (the slabs of
    // the string allocator that hold no string). For the module's detach,
    // once its vaults are destroyed; vaults still alive keep theirs.
    void ReleaseUnusedMemory();
};

extern VaultMngr g_VaultMngr;

// Published to the host under the name "GetVaultMngr"; always the same
// pointer.
IVaultMngr* GetVaultMngr();

#endif
