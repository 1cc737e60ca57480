// gamekit's bytecode assembler: text in the mnemonics of the engine's
// bytecode listing, out come instruction words.
//
// One instruction a line; ";" or "//" starts a comment; "name:" defines a
// label (also on the line of an instruction). A mnemonic is a listing name
// with the type suffixes the listing prints (vm/bytecode.h):
//
//   push.d 1.5        push.f 2.5      push.i 42     push.l 1234567890123
//   push.b true       push.s "text"   push.e -3     push.i.e 7   (0x84)
//   push.v self.x     push.l.v i      push.g.v score  push.b.v fps
//   push.l.v $i$      (the listing's form of an unqualified name)
//   pushv.v -10       popv.v.v -9     pop.v.v local.i   pop.i.v global.n
//   pop.e.v 0x0404    (swap form: the raw immediate)
//   conv.i.v  add.i.i  sub.d.d  set.i.i lt  mul.v.v mode=1
//   b label  bt +1  bf -1  b 0x0000001c  (a label, a signed word offset
//                                     or the listing's byte offset in hex)
//   pushenv label  popenv label  popenv.f0 (the early-leave form)
//   pushenv.struct label  (bit 23: the block runs on the struct at the top)
//   call.i 100003 2   call.i fib 1 (a function name: resolved now)
//   call.v 2   ret.v  exit.i  popz.v  dup.v 0
//   dup.i swap 2 1    (swap mode: the top 2 units trade places with the 1
//                     below them; units of 4 bytes for .i, 16 for .v)
//   chkindex  pushaf  popaf  pushac  setowner  isstaticok  setstatic
//   savearef  restorearef  isnullish  pushref 0x06000005  breakpoint
//   chkindex -1       (the listing's form: the sub-operation after the name)
//   break 5           (an extended word with any immediate)
//   .word 0xC0020000  (a raw word)
//
// Variable references: SCOPE.NAME, then optionally [] (an array index is
// taken from the stack), [ref] (index from the stack, reference for writing)
// or [*ref] (bits 31 and 28: no-index with a write reference, index popped
// too). SCOPE is self, other, all, noone, global, builtin, local, localself,
// stacktop, element, argslot, nothing, arguments, static, a number (object
// index or instance id), id:N (N + 100000 through bit 30), or stack (the
// scope is taken from the stack). NAME is a variable name, resolved through
// the context, or #N for a raw id (built-in rows, argument slots).
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace gamekit {

// Name and string resolution for the assembler.
class AsmContext {
 public:
  virtual ~AsmContext() = default;
  // The id of a variable name (the loader's resolution).
  virtual int32_t VariableId(const std::string& name) = 0;
  // The string-table index of a text.
  virtual int32_t StringIndex(const std::string& text) = 0;
  // A local variable's name, seen in a local-scope reference.
  virtual void NoteLocal(const std::string& /*name*/) {}
  // The function id of a name in "call.i NAME argc": the engine's own
  // resolution (scripts, extension functions, built-ins) as it stands when
  // assembling; -1 when the name resolves nowhere.
  virtual int32_t FunctionId(const std::string& name);
};

// A named reference in assembled code: the byte offset of the instruction
// and the name (for the data-file writer's occurrence chains).
struct AsmReference {
  int32_t offset = 0;
  std::string name;
};

struct AsmResult {
  std::vector<uint32_t> words;
  // Variable references by name (not "#N") and "call.i NAME" calls, in
  // instruction order.
  std::vector<AsmReference> variable_refs;
  std::vector<AsmReference> function_refs;
  std::map<std::string, int32_t> labels;  // byte offsets
  std::vector<std::string> locals;        // local names in first-use order
  int32_t ByteLength() const { return static_cast<int32_t>(words.size() * 4); }
  // Byte offset of a label; throws AsmError when there is none.
  int32_t Label(const std::string& name) const;
};

// Thrown for a line the assembler cannot read; the text names the line.
class AsmError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Assembles a whole text.
AsmResult Assemble(std::string_view source, AsmContext& context);

// The word of a single instruction without operands (mnemonic and its
// immediate-only arguments), for tests of the decoder.
uint32_t AssembleWord(std::string_view line, AsmContext& context);

}  // namespace gamekit
