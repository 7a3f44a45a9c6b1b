import sys

from kodrun_voka.view import main

sys.exit(main())
