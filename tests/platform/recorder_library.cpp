// The library the argument recorder is built to need in one of its forms.
extern "C" int RecordedArgumentCount(int argc) {
    return argc - 1;
}
