#include "Script.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "HostNatives.h"
#include "NativeRegistry.h"

namespace {

std::vector<Script*> g_Scripts;

const uint16_t kAmxMagic = 0xF1E0;

}  // namespace

Script::Script(const std::string& name, AmxImage image, Embryo_Program* program)
    : name_(name), image_(std::move(image)), program_(program) {
    g_Scripts.push_back(this);
}

Script::~Script() {
    g_Scripts.erase(std::find(g_Scripts.begin(), g_Scripts.end(), this));
    embryo_program_free(program_);
}

Script* Script::Find(const void* program) {
    for (Script* script : g_Scripts) {
        if (script->program_ == program) {
            return script;
        }
    }
    return nullptr;
}

std::unique_ptr<Script> Script::Load(const std::string& name, AmxImage image, std::string* error) {
    Embryo_Program* program = embryo_program_new(image.bytes.data(), int(image.bytes.size()));
    if (!program) {
        *error = "Embryo refused the compiled script";
        return nullptr;
    }
    // Natives first: the machine set up below sees only those added by then.
    AddHostNatives(program);
    AddRegisteredNatives(program);
    embryo_program_vm_push(program);
    int32_t dataSize = image.DataSize();
    std::unique_ptr<Script> script(new Script(name, std::move(image), program));
    script->memory_ = ScriptMemory(embryo_data_address_get(program, 0), dataSize);
    if (!script->memory_.At(0)) {
        *error = "Embryo could not set up the script's memory";
        return nullptr;
    }
    if (!script->CheckNatives(error)) {
        return nullptr;
    }
    return script;
}

// Embryo would find a missing native only when the script calls it, and then
// report it on stdout; the host refuses such a script before it runs. The
// machine's memory begins with a copy of the image whose native table Embryo
// has filled in, so a zero address there is a native nobody added.
bool Script::CheckNatives(std::string* error) const {
    const uint8_t* machine = reinterpret_cast<const uint8_t*>(memory_.At(0)) - image_.dat;
    uint16_t magic;
    memcpy(&magic, machine + 4, sizeof magic);
    if (magic != kAmxMagic) {
        fprintf(stderr, "zarvo-host: %s: cannot read Embryo's native table; not checked\n",
                name_.c_str());
        return true;
    }
    std::string missing;
    for (int i = 0; i < image_.NativeCount(); i++) {
        uint32_t address;
        memcpy(&address, machine + image_.natives + i * image_.defsize, sizeof address);
        if (address == 0) {
            missing += missing.empty() ? "" : ", ";
            missing += "\"" + image_.NativeName(i) + "\"";
        }
    }
    if (!missing.empty()) {
        *error = "native not registered: " + missing;
        return false;
    }
    return true;
}

bool Script::RunMain(std::string* error) {
    Embryo_Status status = embryo_program_run(program_, EMBRYO_FUNCTION_MAIN);
    if (status == EMBRYO_PROGRAM_OK) {
        return true;
    }
    if (status == EMBRYO_PROGRAM_SLEEP) {
        *error = "the script went to sleep; the host does not resume scripts";
        return false;
    }
    Embryo_Error err = embryo_program_error_get(program_);
    char text[256];
    snprintf(text, sizeof text, "Run time error %d: %s", int(err), embryo_error_string_get(err));
    *error = text;
    return false;
}
