// operation.h — the names of the library's operations, as failures report them and tests arm faults on
// them: "IZtPort::GetURLCount". The transport layer, the images and image processing all name theirs by it.
#pragma once
#include "Tarvo/IZtCallback.h"
#include "Tarvo/IZtFeatureBag.h"
#include "Tarvo/IZtImage.h"
#include "Tarvo/Tarvo_TL.h"

// The interface is named as a type, so a misspelt one fails to build; the text is a literal all the same.
#define PELKORA_OP_OF(Namespace, Interface, Method) \
    (static_cast<void>(static_cast<Namespace::Interface*>(nullptr)), #Interface "::" #Method)
#define PELKORA_OP(Interface, Method) PELKORA_OP_OF(Tarvo, Interface, Method)
