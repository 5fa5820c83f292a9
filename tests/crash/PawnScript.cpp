/*
 * Turns a plan and its simulated outcome into Pawn source text. The clock limits and the vault id
 * array come first, then the shared helpers that use them, then main() with one helper call per
 * operation. Expected results are written in as literal arguments, so the running script does the
 * comparing and prints a BAD line on a mismatch. Progress marks and an optional host_crash() are
 * placed between those calls.
 */
#include "PawnScript.h"

#include <stdio.h>

namespace crash {

namespace {

// The helpers every script shares. Values are built in g_val by fill(), the
// same letters as MakeValue(); a value read back is compared by length and
// ValueHash().
const char kPrelude[] = R"PAWN(#include <zarvo_host>
#include <cofrin>

new g_val[65540];
new g_got[65540];

stock fill(len, seed)
{
    for (new i = 0; i < len; i++)
        g_val[i] = 'a' + (seed * 7 + i * 13) % 26;
    g_val[len] = 0;
}

stock mark(n)
{
    new line[24];
    snprintf(line, sizeof(line), "p%d\n", n);
    print(line);
}

stock op_open(n, v, const name[])
{
    g_id[v] = cofrin_open(name);
    if (g_id[v] < 0) {
        new line[48];
        snprintf(line, sizeof(line), "openfail %d %d\n", n, v);
        print(line);
    }
    mark(n + 1);
}

stock op_close(n, v)
{
    if (g_id[v] >= 0) {
        cofrin_close(g_id[v]);
        g_id[v] = -1;
    }
    mark(n + 1);
}

stock op_set(v, const key[], len, seed)
{
    if (g_id[v] < 0)
        return;
    fill(len, seed);
    cofrin_set(g_id[v], key, g_val);
}

stock op_pset(v, const key[], len, seed)
{
    if (g_id[v] < 0)
        return;
    fill(len, seed);
    cofrin_pset(g_id[v], key, g_val);
}

stock op_remove(v, const key[])
{
    if (g_id[v] >= 0)
        cofrin_remove(g_id[v], key);
}

stock op_touch(v, const key[], stamp)
{
    if (g_id[v] >= 0)
        cofrin_touch(g_id[v], key, stamp);
}

stock op_prune(n, v, start, end, expected)
{
    if (g_id[v] < 0)
        return;
    new removed = cofrin_prune(g_id[v], start, end);
    if (expected >= 0 && removed != expected) {
        new line[80];
        snprintf(line, sizeof(line), "BAD %d prune removed %d, not %d\n", n, removed, expected);
        print(line);
    }
}

stock chk(n, v, k, const key[], found, len, hash, stamp, isnow)
{
    if (g_id[v] < 0)
        return;
    new st = -77777;
    g_got[0] = 0;
    new got = cofrin_lookup(g_id[v], key, g_got, sizeof(g_got), st);
    new glen = 0;
    new h = 0;
    if (got) {
        glen = strlen(g_got);
        for (new i = 0; i < glen; i++)
            h = (h * 31 + (g_got[i] & 0xff)) % 1000003;
    }
    new ok = got == found;
    if (ok && found) {
        ok = glen == len && h == hash;
        if (isnow)
            ok = ok && st >= NOW_EARLIEST && st <= NOW_LATEST;
        else
            ok = ok && st == stamp;
    }
    if (!ok) {
        new line[200];
        snprintf(line, sizeof(line),
                 "BAD %d check vault %d key %d: found %d len %d hash %d stamp %d, expected %d %d %d %d%s\n",
                 n, v, k, got, glen, h, st, found, len, hash, stamp, isnow ? " (now)" : "");
        print(line);
    }
}
)PAWN";

// Widening to long long lets stamps, sizes and bools share one conversion; a bool comes out as 1
// or 0, the form chk() takes for `found` and `isnow`.
std::string Num(long long v) {
    return std::to_string(v);
}

}  // namespace

// Other bytes become decimal escapes, so 0xc3 0xa9 turns into \195;\169;. The semicolon ends the
// number, keeping a digit that follows in the text from being read as part of it.
std::string PawnLiteral(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\" + Num(c) + ";";
        }
    }
    return out + "\"";
}

// `sim` must come from this same plan, since expect[n] belongs to operation n, and `u` must hold
// the keys it was simulated with. Each operation needs a valid key index, even an Open or Close
// that does not use the key.
std::string WriteScript(const Universe& u, const std::vector<Op>& plan, const Simulation& sim,
                        const ScriptOptions& options) {
    std::string s;
    s += "#define NOW_EARLIEST " + Num(options.nowEarliest) + "\n";
    s += "#define NOW_LATEST " + Num(options.nowLatest) + "\n";
    // An id of -1 marks a vault as not open; the helpers test for a negative id and skip their
    // work.
    s += "new g_id[" + Num(u.vaults.size()) + "] = {";
    for (size_t v = 0; v < u.vaults.size(); v++) {
        s += v ? ", -1" : "-1";
    }
    s += "};\n";
    s += kPrelude;
    // "go" is printed ahead of the first operation, because RunHost counts its kill delay from
    // that line.
    s += "\nmain()\n{\n    print(\"go\\n\");\n";
    for (size_t n = 0; n < plan.size(); n++) {
        // With crashBefore 3, operations 0 to 2 have been called and operation 3 has not. The
        // default, the largest size_t, matches no index.
        if (n == options.crashBefore) {
            s += "    host_crash();\n";
        }
        const Op& op = plan[n];
        std::string v = Num(op.vault);
        std::string key = PawnLiteral(u.keys[op.key]);
        const Expectation& e = sim.expect[n];
        switch (op.kind) {
            case OpKind::Open:
                s += "    op_open(" + Num(n) + ", " + v + ", " + PawnLiteral(u.vaults[op.vault]) +
                     ");\n";
                break;
            case OpKind::Close:
                s += "    op_close(" + Num(n) + ", " + v + ");\n";
                break;
            case OpKind::Set:
                s += "    op_set(" + v + ", " + key + ", " + Num(op.length) + ", " + Num(op.seed) +
                     ");\n";
                break;
            case OpKind::PSet:
                s += "    op_pset(" + v + ", " + key + ", " + Num(op.length) + ", " + Num(op.seed) +
                     ");\n";
                break;
            case OpKind::Remove:
                s += "    op_remove(" + v + ", " + key + ");\n";
                break;
            case OpKind::Touch:
                s += "    op_touch(" + v + ", " + key + ", " + Num(op.a) + ");\n";
                break;
            case OpKind::Prune:
                // An expected count of -1 turns the comparison off, as op_prune() compares only
                // when the count is zero or more.
                s += "    op_prune(" + Num(n) + ", " + v + ", " + Num(op.a) + ", " + Num(op.b) +
                     ", " + (options.checkPrunes ? Num(e.pruned) : "-1") + ");\n";
                break;
            case OpKind::Check:
                // The arguments follow the order of chk()'s parameters. The key index serves only
                // its message, the stamp value is ignored when `now` is 1, and length, hash and
                // stamp are ignored when the key should be absent.
                s += "    chk(" + Num(n) + ", " + v + ", " + Num(op.key) + ", " + key + ", " +
                     Num(e.found) + ", " + Num(e.length) + ", " + Num(e.hash) + ", " +
                     Num(e.stamp.value) + ", " + Num(e.stamp.now) + ");\n";
                break;
        }
        // op_open() and op_close() print their own marks, even for a vault that is not open. For
        // the rest, markEvery 16 gives mark(16) after operation 15, then mark(32) after operation
        // 31 if they are of these kinds; markEvery must not be zero.
        if (op.kind != OpKind::Open && op.kind != OpKind::Close &&
            (n + 1) % options.markEvery == 0) {
            s += "    mark(" + Num(n + 1) + ");\n";
        }
    }
    // The loop stops before index plan.size(), so a crash after the last operation has to be added
    // here, ahead of "end".
    if (options.crashBefore == plan.size() || options.crashAtEnd) {
        s += "    host_crash();\n";
    }
    s += "    print(\"end\\n\");\n}\n";
    return s;
}

}  // namespace crash
