// The library that the argument recorder's library needs, found in a folder beside it.
extern "C" int RecordedArgumentCountBase(int argc) {
    return argc - 1;
}
