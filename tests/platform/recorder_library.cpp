// The library the argument recorder is built to need in one of its forms; it needs another in turn.
extern "C" int RecordedArgumentCountBase(int argc);

extern "C" int RecordedArgumentCount(int argc) {
    return RecordedArgumentCountBase(argc);
}
