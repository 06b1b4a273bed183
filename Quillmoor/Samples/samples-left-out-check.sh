#!/bin/sh
# The shipped program holds none of the samples, their catalogue or the test doubles they drive,
# while the screenshot harness, built from the same libraries, does: so the pattern still finds them.
#   samples-left-out-check.sh <nm> <program> <harness>
nm=$1 program=$2 harness=$3
pattern='quillmoor::(Sample[A-Z]|[A-Za-z]*Samples::|sample[A-Z]|snapshotCatalog|addSampleSnapshots)|qm::testing::'
found=$("$nm" -C "$harness" | grep -cE "$pattern")
if [ "$found" -eq 0 ]; then
    echo "the pattern finds no sample in the harness: it no longer names them"
    exit 1
fi
if "$nm" -C "$program" | grep -E "$pattern" | head -20 | grep .; then
    echo "the program holds sample code"
    exit 1
fi
echo "samples left out ($found sample symbols in the harness, none in the program)"
