#include "app/CBrevantApp.h"

int main(int argc, char** argv) {
    CBrevantApp app(argc, argv);
    return app.run();
}
