# The mail sender's sources arrive here.
