# Each path shows three boxes, each ending with the bytes in use: the first round's figure
# goes, and the next two read "the same bytes in use" when they are equal, else both
# figures are shown.
N
N
s/\t[0-9]+\n/\n/
s/\t([0-9]+)\n(.*)\t\1$/\n\2\tthe same bytes in use/
s/\t([0-9]+)\n(.*)\t([0-9]+)$/\n\2\tbytes in use went from \1 to \3/
