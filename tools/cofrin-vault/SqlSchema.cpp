#include "SqlSchema.h"

#include <errno.h>
#include <stdlib.h>

#include <string>

bool ValueAsInteger(std::string_view value, int32_t* number) {
    // The vault's values hold no NUL, so the text is the whole value.
    std::string text(value);
    char* end = nullptr;
    errno = 0;
    long long n = strtoll(text.c_str(), &end, 10);
    if (end == text.c_str()) {
        return false;
    }
    *number = n > INT32_MAX ? INT32_MAX : n < INT32_MIN ? INT32_MIN : static_cast<int32_t>(n);
    return true;
}
