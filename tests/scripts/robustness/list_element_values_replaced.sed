# The header's short date and "hh:mm:ss tt" time.
s#^[0-9]{1,2}/[0-9]{1,2}/[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} (AM|PM)$#DATE TIME#
