#ifndef ZARVO_HOST_SCRIPT_H
#define ZARVO_HOST_SCRIPT_H

#include <Embryo.h>

#include <memory>
#include <string>

#include "AmxImage.h"
#include "ScriptMemory.h"

// One loaded script: its Embryo program, set up and ready to run main().
// While it exists the host finds it by its program, which is the AMX that
// natives and host functions receive.
class Script {
public:
    ~Script();
    Script(const Script&) = delete;
    Script& operator=(const Script&) = delete;

    // Loads a compiled image: adds the host's and the registered natives,
    // sets up the machine and checks that every native the script calls is
    // there. Null, with the reason in *error, when any step fails.
    static std::unique_ptr<Script> Load(const std::string& name, AmxImage image,
                                        std::string* error);

    // The loaded script whose program this is, or null.
    static Script* Find(const void* program);

    // Runs main(); false, with the abstract machine's error in *error, when
    // the run does not end normally.
    bool RunMain(std::string* error);

    const std::string& name() const { return name_; }
    const ScriptMemory& memory() const { return memory_; }

private:
    Script(const std::string& name, AmxImage image, Embryo_Program* program);
    bool CheckNatives(std::string* error) const;

    std::string name_;
    AmxImage image_;
    Embryo_Program* program_;
    ScriptMemory memory_;
};

#endif
