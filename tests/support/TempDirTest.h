/*
 * Gives a derived gtest fixture its own scratch directory through dir_; one that overrides SetUp
 * or TearDown must call these too.
 */
#ifndef COFRIN_TESTS_SUPPORT_TEMPDIRTEST_H
#define COFRIN_TESTS_SUPPORT_TEMPDIRTEST_H

#include <stdlib.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

// A fresh directory per test, removed with all it holds afterwards.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X's in place.
        char tmpl[] = "/tmp/cofrin-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        // With an error_code, a failed removal is ignored instead of throwing out of TearDown.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    std::string dir_;
};

#endif
