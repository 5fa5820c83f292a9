#include <zarvo_host>
#include <cofrin>
#include <natives_test>

main()
{
    show("second opens other", cofrin_open("other"));
    new id = cofrin_open("shared");
    new text[16];
    cofrin_get_string(id, "from", text);
    show_text("second opens shared", id, text);
    // One close closes it for every holder.
    show("second closes shared", cofrin_close(id));
}
