// Separately compiled Beast: built once for the whole core.
#include <utility>

#include <boost/beast/src.hpp>
