# Each path shows three boxes, each ending with the bytes in use: the first round's figure
# goes, and the third reads "the same bytes in use" when it equals the second's, else both
# figures are shown. Other boxes lose their figure.
/\tpath /{
N
N
s/\t[0-9]+\n/\n/
s/\t([0-9]+)\n(.*)\t\1$/\n\2\tthe same bytes in use/
s/\t([0-9]+)\n(.*)\t([0-9]+)$/\n\2\tbytes in use went from \1 to \3/
b
}
s/\t[0-9]+$//
