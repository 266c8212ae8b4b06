"""quillet.FrameWriter's cost per full-HD frame, beside a copy of the same bytes in Python, in
processor time of this process (user and system), so other load on the machine does not count.

usage: PYTHONPATH=sdk/python python3 bench/python_writer_bench.py"""

import os
import statistics
import time

import quillet

WIDTH, HEIGHT = 1920, 1080
FRAMES, REPETITIONS = 100, 5


def frames_per_second(write_one):
    rates = []
    for _ in range(REPETITIONS):
        start = time.process_time()
        for _ in range(FRAMES):
            write_one()
        rates.append(FRAMES / (time.process_time() - start))
    return statistics.median(rates)


def main():
    picture = bytes(WIDTH * HEIGHT * 4)
    target = bytearray(len(picture))

    def copy():
        target[:] = picture

    with quillet.FrameWriter("{bench-python-%d}" % os.getpid()) as writer:
        written = frames_per_second(lambda: writer.write(WIDTH, HEIGHT, picture))
    copied = frames_per_second(copy)
    print("python FrameWriter.write 1920x1080: %7.0f frames/s (%.2f ms a frame)" % (written, 1000 / written))
    print("python bytes copy of the same:      %7.0f frames/s (%.2f ms a frame)" % (copied, 1000 / copied))
    print("write / copy time: %.2f" % (copied / written))


if __name__ == "__main__":
    main()
