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

// An interface's name alone, for an object whose operations are named at run time by the interface it
// serves ("IZtGammaCorrectionFilter").
#define PELKORA_IFACE(Interface) (static_cast<void>(static_cast<Tarvo::Interface*>(nullptr)), #Interface)
// A method's name alone, for code shared by objects of several interfaces that each prefix their own.
#define PELKORA_METHOD(Interface, Method) (static_cast<void>(static_cast<Tarvo::Interface*>(nullptr)), #Method)

// A function of the library's module: faults are armed on its bare name ("CreateIZtFilter"), its failures
// name the module ("Tarvo_IP::CreateIZtFilter"). Naming the function makes a misspelt one fail to build.
#define PELKORA_FN(Function) (static_cast<void>(&Tarvo::Function), #Function)
#define PELKORA_FN_IN(Module, Function) (static_cast<void>(&Tarvo::Function), #Module "::" #Function)
