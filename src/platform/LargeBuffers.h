#pragma once

namespace pelquin {

// Gives every buffer of 8 MB or more a mapping of its own from the system,
// for the whole process; called once at start, before any thread runs.
//
// A long page's text and the text view's document grow by reallocation. The
// C library maps a buffer apart only above a threshold that it raises as
// large buffers are freed, up to 32 MB, so after the stored draft was read
// a growing buffer below that is copied into fresh memory: a page fault per
// 4 kB, some 100 ms for 16 MB, on the window's thread. A buffer mapped apart
// grows by moving its mapping, without a copy. Below 8 MB a copy stays
// within a few milliseconds, and the many buffers of a few megabytes a long
// script passes through (its words, their layout, a director's message) are
// taken from memory already touched: mapped apart, each would cost its page
// faults anew.
void keepLargeBuffersMapped();

// Hands back to the system the memory that the C library keeps free in its
// heaps. A long script's words, tables and messages, a few megabytes each,
// are taken from those heaps (see above), and after they are freed the
// library keeps the pages for later use unless told. It walks every heap:
// call it off the window's thread, when a session's parts have let go.
void giveFreedMemoryBack();

} // namespace pelquin
